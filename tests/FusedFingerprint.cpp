// The physics fingerprint as a build that fuses multiply-adds computes it: printed
// in hexadecimal for the tests, which must see such a build as another one.
#include <cstdio>

#define PhysicsFingerprint FusedPhysicsFingerprint
#include "replay/Fingerprint.cpp"
#undef PhysicsFingerprint

int main()
{
    if (!__builtin_cpu_supports("fma"))
        return 3;  // this processor cannot run such a build
    std::printf("%016llx\n", static_cast<unsigned long long>(FusedPhysicsFingerprint()));
    return 0;
}
