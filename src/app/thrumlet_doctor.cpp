// Says why the gamepad stays still (doctor_main.cpp).

#include "doctor_main.h"

int main(int argc, char **argv) {
    return RunDoctor(argc, argv);
}
