// Every page's style sheet comes with the studio, not with the page's own
// script: pages use each other's classes, so a page must look the same
// whichever page was opened first. Listed in the order the pages were always
// loaded, which the cascade depends on.
import "../pages/audiobook/audiobookPage.css";
import "../pages/clone/clone.css";
import "../pages/conversations/conversations.css";
import "../pages/transcription/transcription.css";
import "../pages/dubbing/dubbing.css";
import "../pages/history/history.css";
import "../pages/localApi/localApi.css";
import "../pages/selectRead/selectReadPage.css";
import "../pages/voiceChanger/voiceChanger.css";
import "../pages/voiceDesign/voiceDesign.css";
