"""Reading the texts and cutting them into units."""
