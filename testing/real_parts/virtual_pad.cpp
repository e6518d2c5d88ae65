/*
 * Gives SDL a joystick whose rumble commands land in a list that tests can read and wait on. The
 * constructor hands SDL this object as userdata, and OnRumble gets it back with each command.
 * Senders and waiting tests share mutex_ and changed_, so a new command and a release both wake
 * everyone, and each rechecks its own condition. SDL's joystick lock is already held when OnRumble
 * takes mutex_, so the methods here never call SDL while they hold mutex_; the opposite order
 * could deadlock.
 */
#include "real_parts/virtual_pad.h"

#include "platform/xinput.h"
#include "platform/xinput_sdl.h"

namespace {

// Device indices shift as devices come and go; find ours under the lock that keeps them still.
int DeviceIndexOf(SDL_JoystickID id) {
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) == id)
            return index;
    return -1;
}

} // namespace

VirtualPad::VirtualPad(SDL_JoystickType type) : VirtualPad(Description{.type = type}) {}

VirtualPad::VirtualPad(const Description &description) : refuses_(description.refuses) {
    if (!StartSdlControllers())
        return;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = Uint16(description.type);
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = description.name;
    desc.vendor_id = description.vendor;
    desc.product_id = description.product;
    desc.userdata = this;
    desc.Rumble = description.motors ? OnRumble : nullptr;
    // The index stays valid only under this lock, so it is turned into the lasting instance id
    // before unlocking.
    SDL_LockJoysticks();
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    const SDL_JoystickID id = index < 0 ? -1 : SDL_JoystickGetDeviceInstanceID(index);
    SDL_UnlockJoysticks();
    std::lock_guard lock(mutex_);
    id_ = id;
}

VirtualPad::~VirtualPad() {
    Detach();
}

bool VirtualPad::Attached() const {
    std::lock_guard lock(mutex_);
    return id_ >= 0;
}

void VirtualPad::Detach() {
    // Must come before SDL_LockJoysticks(): a sender held in OnRumble keeps that lock, and waiting
    // for it here would never end.
    ReleaseRumbles();
    SDL_JoystickID id;
    {
        // Reading and clearing id_ in one locked step lets only one of two simultaneous calls go
        // on to detach.
        std::lock_guard lock(mutex_);
        id = id_;
        id_ = -1;
    }
    if (id < 0)
        return;
    // Waits for a command in progress (its sender holds this lock); none arrives afterwards.
    SDL_LockJoysticks();
    const int index = DeviceIndexOf(id);
    if (index >= 0)
        SDL_JoystickDetachVirtual(index);
    SDL_UnlockJoysticks();
}

std::vector<VirtualPad::Rumble> VirtualPad::Rumbles() const {
    std::lock_guard lock(mutex_);
    return rumbles_;
}

std::vector<VirtualPad::Rumble> VirtualPad::TakeRumbles() {
    std::vector<Rumble> taken;
    std::lock_guard lock(mutex_);
    taken.swap(rumbles_);
    return taken;
}

std::optional<VirtualPad::Rumble>
VirtualPad::WaitForRumble(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Refusing 0 keeps n - 1 from wrapping round; n = 1 reads rumbles_[0]. A command already
    // recorded is returned without sleeping.
    if (n == 0 || !changed_.wait_for(lock, timeout, [&] { return rumbles_.size() >= n; }))
        return std::nullopt;
    return rumbles_[n - 1];
}

bool VirtualPad::WaitUntil(const std::function<bool(const std::vector<Rumble> &)> &done,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // done runs with mutex_ held, so it must not call this pad's locking methods.
    return changed_.wait_for(lock, timeout, [&] { return done(rumbles_); });
}

void VirtualPad::HoldRumbles() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void VirtualPad::ReleaseRumbles() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
}

int VirtualPad::OnRumble(void *self, Uint16 low, Uint16 high) {
    auto *pad = static_cast<VirtualPad *>(self);
    std::unique_lock lock(pad->mutex_);
    pad->rumbles_.push_back(
        {low, high, std::chrono::steady_clock::now(), std::this_thread::get_id()});
    pad->changed_.notify_all();
    // The wait gives up mutex_ while it sleeps, which lets tests read the new entry and
    // ReleaseRumbles() clear holding_.
    pad->changed_.wait(lock, [&] { return !pad->holding_; });
    return pad->refuses_ ? -1 : 0;
}

std::vector<std::unique_ptr<VirtualPad>>
SeatInSlots(const std::vector<std::optional<VirtualPad::Description>> &slots) {
    std::vector<std::unique_ptr<VirtualPad>> devices;
    for (const auto &description : slots) {
        devices.push_back(
            std::make_unique<VirtualPad>(description.value_or(VirtualPad::Description{})));
        XINPUT_STATE state;
        XInputGetState(0, &state); // the service seats it now, before the next one arrives
    }
    // Placeholders leave only after all are seated. With {A, empty, B}, the placeholder holds slot
    // 1 so that B lands in slot 2; detached earlier, it would give slot 1 to B.
    for (size_t slot = 0; slot < slots.size(); ++slot)
        if (!slots[slot])
            devices[slot]->Detach();
    return devices;
}
