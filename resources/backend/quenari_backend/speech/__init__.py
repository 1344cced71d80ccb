"""Speech engines: the catalogue of engines and voices, text splitting, espeak-ng and rendering."""
