// Root writes anywhere, so a test of an unwritable directory runs with a plain
// user's rights (nobody's, 65534) for as long as the object lives; under another
// user the rights are already plain and nothing changes.
#pragma once

#include <unistd.h>

struct UnprivilegedRights {
    bool dropped = geteuid() == 0 && setegid(65534) == 0 && seteuid(65534) == 0;
    ~UnprivilegedRights()
    {
        if (dropped && seteuid(0) == 0)
            setegid(0);
    }
};
