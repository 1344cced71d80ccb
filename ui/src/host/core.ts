import { hostInternals, type HostEvent } from "./internals";

export type { HostEvent } from "./internals";

export function isDesktopApp(): boolean {
  return hostInternals() !== undefined;
}

/** Label of the window this page runs in, or null outside the desktop host. */
export function currentWindowLabel(): string | null {
  return hostInternals()?.metadata.currentWindow.label ?? null;
}

function requireInternals() {
  const internals = hostInternals();
  if (!internals) {
    throw new Error("The desktop host interface is not available in the browser preview.");
  }
  return internals;
}

/** Invokes a host command by name; rejects with the host's message text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await requireInternals().invoke(cmd, args)) as T;
}

export type UnlistenFn = () => void;

/** Listens to a host event ("quenari://…"); resolves to a function that removes the listener. */
export async function listen<T = unknown>(
  event: string,
  handler: (event: HostEvent<T>) => void,
): Promise<UnlistenFn> {
  const internals = requireInternals();
  const id = await internals.listen(event, handler as (event: HostEvent) => void);
  return () => {
    void internals.unlisten(event, id).catch(() => undefined);
  };
}
