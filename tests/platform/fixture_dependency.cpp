// A DLL that another fixture library imports, as a vendor's library imports
// a port driver of its own.
extern "C" int trovik_dependency_value() {
  return 42;
}
