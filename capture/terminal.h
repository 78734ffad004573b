// Whether the standard streams are terminals (a console on Windows).
#pragma once

bool standardErrorIsTerminal();
bool standardOutputIsTerminal();
