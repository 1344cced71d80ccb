// Where the voice design page's "Choose a model" list opens: under the model
// hero's right edge, kept inside the window.
export function designModelPopoverPlacement(
  hero: { right: number; bottom: number },
  view: { width: number; height: number },
): { left: number; top: number; width: number } {
  const width = Math.min(430, view.width - 72);
  return {
    width,
    left: Math.max(18, Math.min(view.width - width - 18, hero.right - width + 12)),
    top: Math.max(18, Math.min(view.height - 250, hero.bottom + 26)),
  };
}
