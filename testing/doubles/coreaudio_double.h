#pragma once
// A scripted Core Audio backend. While an instance lives,
// CoCreateInstance(CLSID_MMDeviceEnumerator) hands out its objects: one default render device whose
// audio client reports a chosen mix format and whose loopback stream delivers queued packets. Any
// call can be made to fail by name and ordinal; every call, each Release with the object it
// releases ("Release(device)"), and every contract breach (a value other than the loopback capture
// passes, a call on a released object) go to the shared CallLog. One instance at a time.
//
// Call names: CoCreateInstance (the enumerator creation behind it), GetDefaultAudioEndpoint,
// Activate, GetMixFormat, Initialize, GetBufferSize, GetService, Start, Stop, GetNextPacketSize,
// GetBuffer, ReleaseBuffer, and Release(enumerator|device|client|capture).

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/call_log.h"
#include "platform/coreaudio.h"

class ScriptedCoreAudio {
public:
    struct Packet {
        std::vector<BYTE> bytes; // handed out in place by GetBuffer, freed at ReleaseBuffer
        UINT32 frames = 0;
        DWORD flags = 0;
    };

    explicit ScriptedCoreAudio(CallLog &log);
    ~ScriptedCoreAudio();
    ScriptedCoreAudio(const ScriptedCoreAudio &) = delete;
    ScriptedCoreAudio &operator=(const ScriptedCoreAudio &) = delete;

    // What GetMixFormat reports from now on (32-bit float stereo at 48000 until set).
    void SetMixFormat(const WAVEFORMATEX &format);
    // The nth call (counting from 1) of name answers result; nth 0 fails every call of name.
    // A failed call hands out nothing and leaves the stream's packets where they were, except
    // that a failed ReleaseBuffer still drops the packet.
    void FailCall(const std::string &name, HRESULT result, int nth = 1);
    // Delivered one by one, in order, once the stream is started.
    void QueuePacket(Packet packet);

    // Objects handed out and not yet released to zero references.
    int LiveObjects() const;

    static WAVEFORMATEX FloatFormat(WORD channels, DWORD sampleRate);
    // Interleaved 32-bit float frames of channels samples each.
    static Packet FloatPacket(const std::vector<float> &samples, WORD channels, DWORD flags = 0);

    struct Object;

private:
    friend struct Object;
    friend struct ScriptedEnumerator;
    friend struct ScriptedDevice;
    friend struct ScriptedClient;
    friend struct ScriptedCapture;

    // Records the call (made on object, or on no object) and answers the scripted result; the
    // caller holds mutex_.
    HRESULT Enter(const std::string &name, const Object *object);
    template <typename T> T *Adopt(std::unique_ptr<T> object);

    CallLog &log_;
    const CoreAudioBackend *previous_;
    mutable std::mutex mutex_;
    WAVEFORMATEX format_;
    std::map<std::string, std::map<int, HRESULT>> failures_;
    std::map<std::string, int> counts_;
    std::deque<Packet> packets_;
    std::vector<std::unique_ptr<Object>> objects_; // kept until the end to catch late calls
};
