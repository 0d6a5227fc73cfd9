// The boundary is interfaces only; this file gives the static library of the host a member even
// before it has any of its own.
