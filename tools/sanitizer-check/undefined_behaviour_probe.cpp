// A signed overflow that no compiler can see coming (it depends on the arguments): under UBSan
// the program is reported and ended there, before it prints.
#include <climits>
#include <cstdio>

int main(int argc, char**)
{
    int value = INT_MAX;
    value += argc;
    std::printf("%d\n", value);
    return 0;
}
