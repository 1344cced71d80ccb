// The application script. The start page's splash paints first; the
// interface is loaded and rendered right after that first frame, so its
// evaluation never holds the splash back.
const load = () => import("./root/startInterface").then((root) => root.startInterface());

requestAnimationFrame(() => setTimeout(() => void load(), 0));
