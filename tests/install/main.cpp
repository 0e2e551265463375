// A program outside the source tree that finds the installed library with find_package(Praxo).
#include <cstdio>

int main() {
  std::puts("consumer: linked against the installed Praxo package");
  return 0;
}
