/*
 * Starts the desktop program and passes its result on as exit status.
 */
#include "app.h"

int main() { return vantrel::desktop::run_desktop(); }
