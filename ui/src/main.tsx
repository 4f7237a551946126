import { createRoot } from "react-dom/client";
import { App } from "./App";
import { loadWebFonts } from "./fonts";
import "./styles.css";

loadWebFonts();
createRoot(document.getElementById("root")!).render(<App />);
