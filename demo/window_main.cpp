// vintrel: the regression demo, its standard output shown in a text window.
#include <iostream>

#include "demo/driver.h"
#include "platform/text_window.h"

int main() {
  return vintrel::run_in_text_window(
      "vintrel", [] { return vintrel::run_regression_demo(std::cout); }, std::cerr);
}
