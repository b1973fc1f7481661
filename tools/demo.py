"""The project's quick start on its bundled default."""
import korvane

print(korvane.hello())
