// Every plugin program runs as the leader of its own process group, so that
// whatever it starts can be ended with it. Being outside the terminal's group,
// plugins no longer see Ctrl-C; the entry point asks for the interrupt
// signals to end every running plugin group before the host ends itself.
// The list of groups is the one piece of process-wide state here: a fixed
// table of atomics, safe to touch from a signal handler.
#pragma once

#include <sys/types.h>

namespace karvo_protocol::host {

/// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that kill every
/// tracked plugin group, then let the signal end the host as it would have.
/// Only an entry point calls it.
void end_plugins_on_interrupt();

/// Records a running plugin's group (its leader's pid); a full table drops
/// the record, and only the interrupt path misses that group.
void track_group(pid_t group);
/// Kills every process left in the group and forgets it. Call it while the
/// leader is unreaped (running or a zombie), so its pid can't name another group.
void end_group(pid_t group);

}  // namespace karvo_protocol::host
