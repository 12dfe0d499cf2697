// A library without DllGetClassObject, for the activation tests.
extern "C" int ComTestNothingHere() { return 0; }
