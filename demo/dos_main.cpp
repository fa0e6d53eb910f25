// vintrel-dos: the regression demo on the console.
#include <iostream>

#include "demo/driver.h"

int main() { return vintrel::run_regression_demo(std::cout, std::cerr); }
