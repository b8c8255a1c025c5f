#include <cstdio>

// Placeholder entry until the desktop shell is built.
int main() {
    std::fputs("Parlandrix: the desktop shell is not built yet.\n", stderr);
    return 0;
}
