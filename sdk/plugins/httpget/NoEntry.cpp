// A plug-in of the same kind that lacks the HttpGet entry: tests load it in
// place of libhttpget.so to see the lookup fail.
extern "C" __attribute__((visibility("default"))) int HttpGetMissing() { return 0; }
