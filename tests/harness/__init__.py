"""What the test scripts share: the program's texts, the Wine prefix, the end-to-end bench and
its driver, and the scenario of the console updater.

The scripts find this package through PYTHONPATH, which CTest sets to the folder above it
(tests/ of the source tree).
"""
