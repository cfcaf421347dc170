// Hand-written in the shape of the generated overlay stubs.
#include "cpu/guest.h"

u32 a9o03_0215a0c0(Context& c);
u32 a9o19_0215a0c0(Context& c);

// the overlay region at 0x0215a0c0 (arm), from outside it
u32 ovs_0215a0c0(Context& c) {
    switch (resident_overlay()) {
        case 3: [[clang::musttail]] return a9o03_0215a0c0(c);
        case 19: [[clang::musttail]] return a9o19_0215a0c0(c);
        default: stop_overlay(c, 0x0215a0c0u, c.jump_site);
    }
}

