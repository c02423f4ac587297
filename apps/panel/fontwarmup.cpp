#include "apps/panel/fontwarmup.h"

#include <system_error>

#ifdef BLINDS_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace blinds {

FontConfigWarmUp::FontConfigWarmUp()
{
#ifdef BLINDS_FONTCONFIG
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // Qt loads the configuration itself when it first needs it.
    }
#endif
}

FontConfigWarmUp::~FontConfigWarmUp()
{
    wait();
}

void FontConfigWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace blinds
