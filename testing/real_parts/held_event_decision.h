#pragma once
// The lock a creator or opener of a named event holds while it decides, held the way a process
// stopped in the middle would leave it: on the event's file, through an open file of this object's
// own, which the kernel treats as another process's. The lock goes with the object.

#include <string>

class HeldEventDecision {
public:
    explicit HeldEventDecision(const std::string &eventPath);
    ~HeldEventDecision();
    HeldEventDecision(const HeldEventDecision &) = delete;
    HeldEventDecision &operator=(const HeldEventDecision &) = delete;

    // False when the file is not there or somebody else holds the decision.
    bool Take();
    void Release();

private:
    bool Lock(short type);
    int descriptor_;
};
