"""Model files on this machine: the model folder, downloads, deletes and the move between folders.

  requests  the download request of the interface, checked and normalised
  store     the local model store: what each model's download copies, from
            Debian's own speech data
  layout    where a repository's files live in the model folder, manifests,
            completeness, and writes and deletes confined to what we made
  storage   the current and default model folder, allowed places, the move job
            and folder sizes
  downloads the download manager: one worker thread per running download

Downloads stay on this machine: a download copies the data the engine then
uses for the model into the model folder at a steady pace, so progress,
cancel and delete behave as they would for a real one.
"""
