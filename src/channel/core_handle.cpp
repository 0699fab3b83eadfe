/*
 * Reports a core's exit once and then schedules the handle's own deletion.
 */
#include "channel/core_handle.h"

void CoreHandle::finish()
{
    if (m_finished)
        return;
    // Set before the signal, so that a slot calling finish() again returns at once.
    m_finished = true;
    emit exited();
    deleteLater();
}
