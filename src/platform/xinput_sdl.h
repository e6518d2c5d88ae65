#pragma once
// The SDL instance behind the controller service. Fixtures that attach SDL's virtual joysticks
// start it through here, so that they and the service share one SDL set up the same way.

// Starts SDL's game controller subsystem once per process (thread-safe; later calls only report
// the outcome). Returns false when SDL could not start: the service then reports every slot empty.
bool StartSdlControllers();
