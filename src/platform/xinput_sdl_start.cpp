// SDL runs headless here: no video, no signal handlers, no event loop. Only the game controller
// subsystem (with the joystick and event subsystems it needs) is started.

#include <SDL.h>

#include "platform/xinput_sdl.h"

namespace {

bool Start() {
    // SDL would otherwise turn SIGINT and SIGTERM into SDL_QUIT events that nobody reads, and
    // the process could no longer be interrupted.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // No SDL window ever has focus; controller input must not be dropped for that reason.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    // Nobody drains SDL's event queue: device and input events are not queued at all (this also
    // drops the ones queued while the subsystem started), so the queue can never fill up.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    return true;
}

} // namespace

bool StartSdlControllers() {
    static const bool started = Start();
    return started;
}
