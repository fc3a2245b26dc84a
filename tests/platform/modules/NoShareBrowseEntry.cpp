// A library that is no NAS share-browse plug-in: it exports no entry function.
extern "C" __attribute__((visibility("default"))) int NotTheShareBrowseEntry() { return 1; }
