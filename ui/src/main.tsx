// The application script. The start page's splash reaches the screen first;
// the interface is loaded and rendered only once that frame is shown (the
// frame after it has begun), so neither its download nor its evaluation nor
// the drawing of the studio holds the splash back.
const load = () => import("./root/startInterface").then((root) => root.startInterface());

requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => void load(), 0)));
