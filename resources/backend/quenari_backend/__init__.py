"""Quenari's local speech engine: an HTTP service on the loopback interface.

Layout:
  server      command line and process entry (`python3 -m quenari_backend.server`)
  settings    folders and programs, taken from the environment the host sets
  app         the application object: shared services plus the route table
  web         request/response types, JSON errors and the router
  handler     the HTTP handler: Host and origin checks, CORS, dispatch, request log
  byte_ranges parsing of Range headers
  jobs        the job registry (queued → running → completed/failed/cancelled)
  cancel      cancel tokens that kill the child process of work in progress
  audio_store generated audio files, addressed by id only
  machine     this machine's CPU load and memory, read from /proc
  speech/     the speech engines: catalogue (engines, voices, languages as data),
              text splitting, the espeak-ng runner and the renderer
  models/     model files: the model folder, local downloads, deletes, moves
  api/        one module per group of endpoints
"""

__version__ = "0.1.0"
