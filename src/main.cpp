/*
 * Starts the program through app::run; main itself then returns 0.
 */
#include "app/run.hpp"

int main() { parlandrix::app::run(); }
