"""Model files on this machine: the model folder, downloads, deletes and the move between folders.

  requests  the download request of the interface, checked and normalised
  layout    where a repository's files live in the model folder, manifests,
            completeness and confined deletes
  storage   the current and default model folder, allowed places, the move job
            and folder sizes
  downloads the download manager: one worker thread per running download

Downloads stay on this machine: a download writes the model's files (filler
data under the names the request lists) into the model folder at a steady
pace, so progress, cancel and delete behave as they would for a real one.
"""
