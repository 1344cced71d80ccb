// The peer clients are development packages of the interface (ui/package.json);
// these scripts load them from there.
import { createRequire } from "node:module";

export const requireFromUi = createRequire(new URL("../../../ui/package.json", import.meta.url));
