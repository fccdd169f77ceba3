// tnc.log: one line per session.
#pragma once

void write_session_log();
