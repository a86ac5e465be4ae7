"""How the house's checks end: each fault on a line of its own, or what held."""


def verdict(faults, held):
    """Prints the faults (exit status 1), or `held` when there are none (0)."""
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(held)
    return 0
