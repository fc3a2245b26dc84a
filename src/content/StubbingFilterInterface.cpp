/*
 * Defines the virtual destructor through which a filter held by this interface is destroyed.
 */
#include "content/StubbingFilterInterface.h"

CStubbingFilterInterface::~CStubbingFilterInterface() {}
