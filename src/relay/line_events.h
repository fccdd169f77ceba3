// What became of a line that died under the session, told where it matters: each step
// the driver notes (the line lost, a try to have it again that failed, the line back)
// on the local screen, in red, on a line of its own, naming the line and saying why;
// and in BBS mode the caller is told once that the TNC is not answering, and once
// that it is again. A TNC line back without carrier detect gets the session's
// callsign again, as at the opening: its TNC may have been powered off and on.
#pragma once

// Takes the driver's line events and tells them; true when there was one. The relay
// loop calls it when a pass has found nothing to move, so that what the TNC sent
// before its line died is shown before the loss is.
bool show_line_events();
