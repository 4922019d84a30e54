// Capture devices (microphones) behind a table of calls: OpenAL's capture extension by default, a fake
// device in tests.
#pragma once

struct AudioCaptureApi {
    // Device names one after another, each zero-terminated, ended by an empty name; null for none.
    const char* (*deviceList)();
    // Opens a device (null: the default one) for 16-bit mono capture at rate with a ring of
    // ringSamples; null when it fails.
    void* (*open)(const char* name, unsigned rate, int ringSamples);
    void (*close)(void* device);
    void (*start)(void* device);
    void (*stop)(void* device);
    // Samples waiting in the ring.
    int (*available)(void* device);
    // Moves count samples from the ring into out.
    void (*samples)(void* device, void* out, int count);
    // The device's pending error, 0 for none.
    int (*error)(void* device);
    // 0 once the device has gone (unplugged, its sound server gone): it records nothing more. A table
    // without it has devices that never go.
    int (*connected)(void* device);
};

const AudioCaptureApi& AudioCapture_Api();
// Replaces the table (tests); null restores OpenAL's.
void AudioCapture_SetApi(const AudioCaptureApi* api);
