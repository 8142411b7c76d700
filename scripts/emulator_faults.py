"""What a fault of the emulator itself looks like in a test's output.

Where no i386 program runs, 32-bit Wine runs under qemu-i386 (README,
"32-bit Wine under emulation"). Seldom, a process there stops in the C
library's own heap checks ("malloc_consolidate(): invalid chunk size") or in
qemu, and hangs or dies: a fault of the emulated Wine or of qemu, whose heap
is the C library's, not of the DLL, whose heap under Wine is Windows' heap.
The runners of the emulated stage try a case that shows one of these lines
once more, saying so; a case that fails again, or fails without such a
line, fails as it is.
"""

import re

# The C library's heap checks print "<function>(): <what>" or one of the
# older texts, then abort; qemu names itself in its own faults.
_SIGNATURES = re.compile(
    r"\b(?:malloc|malloc_consolidate|free|realloc|calloc|_int_malloc|_int_free|tcache_thread_shutdown)\(\): "
    r"|double free or corruption"
    r"|corrupted (?:size vs\. prev_size|double-linked list)"
    r"|^qemu(?:-i386)?: (?:uncaught target signal|fatal)"
)


def emulator_fault(lines):
    """The first line among lines that shows a fault of the emulator, or None."""
    for line in lines:
        if _SIGNATURES.search(line):
            return line.strip()
    return None
