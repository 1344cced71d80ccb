"""Transcription: voice activity, English recognition with pocketsphinx, speakers and background separation."""
