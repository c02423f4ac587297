#pragma once

#include <thread>

namespace blinds {

// Loads the system's font configuration on a thread of its own while the
// application connects to the display. Qt would otherwise read it on the
// user-interface thread when the window's first text is measured, which is a
// quarter of the work before the window's first paint (parsing the
// configuration files and reading the font caches); on a machine with a
// second core it is then done by the time the window is built. Where there is
// no fontconfig (Windows), or no thread can be started, Qt reads it as
// before.
class FontConfigWarmUp
{
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

    // Returns once the configuration is loaded: before anything measures or
    // draws text, so that Qt does not load a second one beside it.
    void wait();

private:
    std::thread m_thread;
};

} // namespace blinds
