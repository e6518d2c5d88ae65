#pragma once
// A controller on SDL's own virtual joystick driver: the real controller service sees it like any
// plugged-in device and seats it in the lowest free slot at its next call. It records every rumble
// command that reaches it, with the time it arrived and the thread that sent it, and lets a test
// wait (bounded) for the n-th. SDL passes on only changes: a command equal to the one before
// (a second "off") never reaches the device.
// Attaches on construction (starting SDL the way the service does), detaches on destruction.
// All members are safe to call from any thread.
//
//   VirtualPad pad;                        // a gamepad
//   VirtualPad wheel(SDL_JOYSTICK_TYPE_WHEEL);
//   VirtualPad still({.name = "Pad", .vendor = 0x054c, .product = 0x09cc, .motors = false});
//   auto on = pad.WaitForRumble(1);        // the first command, or nullopt after the time-out

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class VirtualPad {
public:
    struct Rumble {
        uint16_t low;  // low-frequency (strong, left) motor
        uint16_t high; // high-frequency (right) motor
        std::chrono::steady_clock::time_point at;
        std::thread::id sender; // the thread that sent the command
    };

    // What the device tells SDL about itself.
    struct Description {
        SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        const char *name = "Thrumlet virtual joystick";
        uint16_t vendor = 0;
        uint16_t product = 0;
        bool motors = true;   // without, SDL reports no rumble and refuses every command
        bool refuses = false; // with motors, answers every command with a failure (recorded)
    };

    static constexpr std::chrono::milliseconds kDefaultWait{5000};

    explicit VirtualPad(SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    explicit VirtualPad(const Description &description);
    ~VirtualPad();
    VirtualPad(const VirtualPad &) = delete;
    VirtualPad &operator=(const VirtualPad &) = delete;

    // False when SDL refused the device, and after Detach().
    bool Attached() const;
    // Unplugs the device (releasing held commands first). Does nothing the second time.
    void Detach();

    std::vector<Rumble> Rumbles() const;
    // Hands over the record so far and starts an empty one, so that a long run keeps no growing
    // record; the n of WaitForRumble then counts from the new record.
    std::vector<Rumble> TakeRumbles();
    // The n-th command (from 1) once it has arrived, or nullopt if it has not within timeout.
    std::optional<Rumble> WaitForRumble(size_t n,
                                        std::chrono::milliseconds timeout = kDefaultWait) const;

    // Waits until done(every command so far) holds; false if it does not within timeout.
    bool WaitUntil(const std::function<bool(const std::vector<Rumble> &)> &done,
                   std::chrono::milliseconds timeout = kDefaultWait) const;

    // From HoldRumbles() to ReleaseRumbles(), each command is recorded (waiters see it) and its
    // sender is then kept inside the command: a worker can be stopped at that exact point. The
    // sender holds SDL's joystick lock meanwhile, so the holding test must not call the
    // controller service until it releases.
    void HoldRumbles();
    void ReleaseRumbles();

private:
    static int OnRumble(void *self, Uint16 low, Uint16 high);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Rumble> rumbles_;
    bool holding_ = false;
    bool refuses_ = false;
    SDL_JoystickID id_ = -1; // -1 while detached
};

// Devices seated in the controller service's slots 0.. in order, each seated before the next
// arrives; an empty entry leaves that slot free (its device came and went).
std::vector<std::unique_ptr<VirtualPad>>
SeatInSlots(const std::vector<std::optional<VirtualPad::Description>> &slots);
