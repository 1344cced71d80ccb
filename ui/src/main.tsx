// The application script. The start page's splash reaches the screen first;
// the interface is loaded and rendered only once that frame is shown (the
// frame after it has begun), so neither its download nor its evaluation nor
// the drawing of the studio holds the splash back. A page loaded in a hidden
// window (the overlay's, loaded ahead) gets no frames until it is shown, so it
// loads its interface at once and is ready before it is first shown.
const load = () => import("./root/startInterface").then((root) => root.startInterface());

if (document.visibilityState === "hidden") void load();
else requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => void load(), 0)));
