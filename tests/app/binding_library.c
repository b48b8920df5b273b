/* A library that calls a function of its own, built twice by the tests: as
   libraries are by default (the call through the function's symbol) and with
   -Bsymbolic-functions (the call bound inside the library). */
void binding_mended(void) {}

void binding_caller(void) {
    binding_mended();
}
