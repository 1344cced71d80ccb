"""Quenari's local speech engine: an HTTP service on the loopback interface.

Layout:
  server      command line and process entry (`python3 -m quenari_backend.server`)
  settings    folders and programs, taken from the environment the host sets
  app         the application object: shared services plus the route table
  web         request/response types, JSON errors and the router
  handler     the HTTP handler: Host and origin checks, CORS, dispatch, request log
  connections how many connections are held and how long a request may take to arrive
  byte_ranges parsing of Range headers
  jobs        the job registry (queued → running → completed/failed/cancelled)
  cancel      cancel tokens that kill the child process of work in progress
  audio_store generated audio files, addressed by id only
  machine     this machine's CPU load and memory, read from /proc
  samples     sample operations on raw PCM (levels, gain, mixing, resampling)
  speech/     the speech engines: catalogue (engines, voices, languages as data),
              text splitting, the espeak-ng and festival runners and the renderer
              (at most one render per processor at a time)
  models/     model files: the local model store, the model folder, downloads
              that copy a model's data into it, deletes, moves
  api/        one module per group of endpoints
"""

__version__ = "0.1.0"
