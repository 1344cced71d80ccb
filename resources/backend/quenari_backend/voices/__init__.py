"""Voices the user keeps and makes: the voice library, clones, and voice conversion.

  library     saved voices and the library fields of every voice (characters, styles, ratings, custom
              tags, thumbnails), in the voice folder
  images      thumbnail paths from requests, read only as JPEG, PNG or WebP images
  backup      portable ZIP backups: export, and a restore checked in full before it changes anything
  analysis    a voice measured from its speech: pitch, speech time, level
  fitting     espeak-ng settings fitted to speak like a recording
  cloning     a saved voice made from a recording and its script
  conversion  a recording's speech moved to another voice's pitch and timbre, its timing kept
"""
