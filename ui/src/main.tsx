// The application script. The start page's splash paints first; the
// interface is loaded and rendered right after that first frame, so its
// evaluation never holds the splash back. A page loaded in a hidden window
// (the overlay's, loaded ahead) gets no frames until it is shown, so it loads
// its interface at once and is ready before it is first shown.
const load = () => import("./root/startInterface").then((root) => root.startInterface());

if (document.visibilityState === "hidden") void load();
else requestAnimationFrame(() => setTimeout(() => void load(), 0));
