#pragma once

namespace sayo::pipeline {

// What the pipeline keeps of a running capture (the microphone, or a file in its place): enough
// to stop it from any thread and to read its level.
class Capture {
public:
    virtual ~Capture() = default;
    // Releases the stream, resets the level to 0 and ends the chunk stream. Safe to call twice.
    virtual void stop() = 0;
    virtual float level() const = 0;
};

}
