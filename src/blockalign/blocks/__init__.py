"""The blocks of both texts (runs of units both hold) and the search's inputs."""
