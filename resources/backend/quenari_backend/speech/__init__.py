"""Speech engines: the catalogue of engines and voices, text splitting, espeak-ng, festival and rendering."""
