// Set up before every interface unit test: testing-library's waits (waitFor,
// findBy…) get as long as a busy machine needs to render a page; a wait whose
// condition holds ends as soon as it does.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 30_000 });
