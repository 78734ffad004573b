// The window caption, the viewer's only display of the link's state.
#pragma once

// Called by the serial worker; each hands the change to the main thread and returns once the
// caption shows it.
void showPortCaption();    // "Qavel Screen Capture - COMn"
void showPromptCaption();  // "Selected Com Port (1-8)"
// --reconnect, once the line has ended: "Qavel Screen Capture - COMn (waiting for the device)"
void showWaitingCaption();

// The same changes made directly; main thread only.
void setPortCaptionNow();
void setPromptCaptionNow();
void setWaitingCaptionNow();
