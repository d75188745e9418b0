// A tiny library for the loader tests; each build says which one it is.
extern "C" int trovik_fixture_id() {
  return TROVIK_FIXTURE_ID;
}
