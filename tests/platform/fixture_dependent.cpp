// A library that imports a second DLL: it loads only where the loader finds
// that DLL, and says so by returning the second DLL's value.
extern "C" int trovik_dependency_value();

extern "C" int trovik_fixture_id() {
  return trovik_dependency_value();
}
