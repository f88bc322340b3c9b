#pragma once
// The kernel's capabilities as a command gives them up. A command keeps none
// in any of its five sets (bounding, permitted, effective, inheritable,
// ambient), and its secure bits are locked so that no program it starts can
// have them back: a root uid gets nothing at exec, and no uid change keeps
// anything. Together with no_new_privs, nothing a command runs, a set-user-ID
// program or one with file capabilities included, starts with a privilege.

namespace dwv::cmd {

// The bounding and ambient sets emptied and the secure bits locked, which
// takes CAP_SETPCAP (a root process, or one in a user namespace of its
// own, has it). Done while the process may still change its ids; the
// permitted, effective and inheritable sets go with ClearCapabilitySets.
// False when something could not be given up (a plain process has an
// empty ambient set and no CAP_SETPCAP: its bounding set stays full).
bool DropCapabilityBounds();

// What a process that forks commands does ahead (the command server once,
// before its first command, as root or in its own user namespace; a plain
// user's spare in a user namespace it made for its command): looks up how many capabilities the kernel knows
// and, where it holds CAP_SETPCAP, empties the bounding and ambient sets
// and locks the secure bits of this process (its permitted and effective
// sets stay, for the confinement steps of its commands). Nothing more when
// they are still empty from an earlier call. A command forked afterwards
// then finds its bounding set empty and DropCapabilityBounds has only to
// see that it still is: a user namespace made since fills it again, and
// then it is emptied as before.
void DropCapabilityBoundsAhead();

// Empties the permitted, effective and inheritable sets (always allowed).
bool ClearCapabilitySets();

// Whether this process holds no capability in any of its five sets.
bool HoldsNoCapability();

// Whether the bounding set holds nothing.
bool BoundingSetEmpty();

}  // namespace dwv::cmd
