"""What the benchmarks share: the PC kernel they boot (the --kernel option,
handed to tests/system/pc.py) and the check, before anything starts, that
the run has root where it needs it and every tool it calls."""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def add_kernel_option(parser):
    parser.add_argument("--kernel", default=os.path.join(HERE, "..", "build-pc", "norvix.elf"))


def use_kernel(path):
    """The kernel the PC harness boots from now on."""
    os.environ["NORVIX_PC_KERNEL"] = os.path.abspath(path)


def require(tools, root=False):
    """Ends the benchmark, saying what is missing, without root (where it
    needs root) or without one of the tools."""
    if root and os.geteuid() != 0:
        sys.exit("needs root (network namespaces)")
    for tool in tools:
        if shutil.which(tool) is None:
            sys.exit(f"needs {tool}")
