// The open-source components the About dialog lists, with their licences:
// the libraries inside the interface and the Debian programs the local
// engine runs. Licence texts are kept verbatim from the packages.

export interface OpenSourceComponent {
  name: string;
  license: string;
  description: string;
  repository: string;
}

export interface LicenseText {
  id: string;
  title: string;
  text: string;
}

export const openSourceComponents: readonly OpenSourceComponent[] = [
  {
    "name": "React",
    "license": "MIT License",
    "description": "Component library of the studio window (react, react-dom and scheduler).",
    "repository": "https://github.com/facebook/react"
  },
  {
    "name": "Lucide",
    "license": "ISC License",
    "description": "The icon set of the studio (lucide-react).",
    "repository": "https://github.com/lucide-icons/lucide"
  },
  {
    "name": "PDF.js",
    "license": "Apache License 2.0",
    "description": "Reads the text of PDF files imported into scripts (pdfjs-dist).",
    "repository": "https://github.com/mozilla/pdf.js"
  },
  {
    "name": "eSpeak NG",
    "license": "GNU General Public License v3.0 or later",
    "description": "Speech synthesis of the local engine for its many languages and voices.",
    "repository": "https://github.com/espeak-ng/espeak-ng"
  },
  {
    "name": "Festival",
    "license": "Festival licence (X11 style)",
    "description": "Speech synthesis with the natural-sounding English HTS voices of the local engine.",
    "repository": "https://www.cstr.ed.ac.uk/projects/festival/"
  },
  {
    "name": "PocketSphinx",
    "license": "BSD 2-Clause License",
    "description": "Local speech recognition for transcription and reference-voice transcripts.",
    "repository": "https://github.com/cmusphinx/pocketsphinx"
  },
  {
    "name": "Apertium",
    "license": "GNU General Public License v2.0 or later",
    "description": "Local machine translation for dubbing scripts where a language pair is installed.",
    "repository": "https://github.com/apertium"
  },
  {
    "name": "FFmpeg",
    "license": "GNU Lesser General Public License v2.1 or later",
    "description": "Reads, converts and exports audio and video.",
    "repository": "https://ffmpeg.org"
  },
  {
    "name": "Rubber Band Library",
    "license": "GNU General Public License v2.0 or later",
    "description": "Pitch and timbre shifting for the voice changer.",
    "repository": "https://breakfastquay.com/rubberband/"
  }
];

export const licenseTexts: readonly LicenseText[] = [
  {
    "id": "third-party-summary",
    "title": "Third-Party Notices",
    "text": "THIRD-PARTY SOFTWARE LICENSES\n\nQuenari ships the interface libraries below inside the application, and its local speech engine runs the Debian programs below as separate programs. None of them is modified by Quenari.\n\n1. React and React DOM\n   License: MIT License\n   Used for: the components of the studio window.\n   Full text: see \"MIT License\" below.\n   Source: https://github.com/facebook/react\n\n2. Lucide icons (lucide-react)\n   License: ISC License\n   Used for: the icons of the studio.\n   Full text: see \"ISC License\" below.\n   Source: https://github.com/lucide-icons/lucide\n\n3. PDF.js (pdfjs-dist)\n   License: Apache License 2.0\n   Used for: reading the text of PDF files imported into scripts.\n   Full text: see \"Apache License 2.0\" below.\n   Source: https://github.com/mozilla/pdf.js\n\n4. eSpeak NG\n   License: GNU General Public License, version 3 or later\n   Used for: speech synthesis of the local engine.\n   Full text: see \"GNU General Public License\" below.\n   Source: https://github.com/espeak-ng/espeak-ng\n\n5. Festival Speech Synthesis System and the CMU/HTS voices\n   License: a permissive licence of the University of Edinburgh and Carnegie Mellon University (X11 style)\n   Used for: the more natural English voices of the local engine.\n   Source: https://www.cstr.ed.ac.uk/projects/festival/\n\n6. PocketSphinx\n   License: BSD 2-Clause License\n   Used for: local transcription and dictation of reference recordings.\n   Source: https://github.com/cmusphinx/pocketsphinx\n\n7. Apertium\n   License: GNU General Public License, version 2 or later\n   Used for: local translation where a language pair is installed.\n   Full text: see \"GNU General Public License\" below.\n   Source: https://github.com/apertium\n\n8. FFmpeg\n   License: GNU Lesser General Public License 2.1 or later (the Debian build also enables GPL parts, version 2 or later)\n   Used for: reading, converting and exporting audio and video.\n   Source: https://ffmpeg.org\n\n9. Rubber Band Library\n   License: GNU General Public License, version 2 or later\n   Used for: pitch and timbre shifts of the voice changer.\n   Full text: see \"GNU General Public License\" below.\n   Source: https://breakfastquay.com/rubberband/\n\nReact and React DOM are distributed under the MIT License, Lucide under the ISC License and PDF.js under the Apache License 2.0; their full texts follow. The programs of sections 4 to 9 are installed from Debian and run as separate programs; each keeps the licence stated in its Debian package, whose full text is in /usr/share/doc/<package>/copyright."
  },
  {
    "id": "mit",
    "title": "MIT License",
    "text": "MIT License\n\nCopyright (c) Facebook, Inc. and its affiliates.\n\nPermission is hereby granted, free of charge, to any person obtaining a copy\nof this software and associated documentation files (the \"Software\"), to deal\nin the Software without restriction, including without limitation the rights\nto use, copy, modify, merge, publish, distribute, sublicense, and/or sell\ncopies of the Software, and to permit persons to whom the Software is\nfurnished to do so, subject to the following conditions:\n\nThe above copyright notice and this permission notice shall be included in all\ncopies or substantial portions of the Software.\n\nTHE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\nIMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\nFITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\nAUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\nLIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\nOUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE\nSOFTWARE."
  },
  {
    "id": "isc",
    "title": "ISC License",
    "text": "ISC License\n\nCopyright (c) 2026 Lucide Icons and Contributors\n\nPermission to use, copy, modify, and/or distribute this software for any\npurpose with or without fee is hereby granted, provided that the above\ncopyright notice and this permission notice appear in all copies.\n\nTHE SOFTWARE IS PROVIDED \"AS IS\" AND THE AUTHOR DISCLAIMS ALL WARRANTIES\nWITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF\nMERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR\nANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES\nWHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN\nACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF\nOR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE."
  },
  {
    "id": "gpl",
    "title": "GNU General Public License",
    "text": "GNU General Public License\n\neSpeak NG is distributed under the GNU General Public License, version 3 or later; Apertium and the Rubber Band Library under version 2 or later; parts of the Debian build of FFmpeg under version 2 or later.\n\nThese programs are free software: you can redistribute them and/or modify them under the terms of the GNU General Public License as published by the Free Software Foundation, either the version stated above or (at your option) any later version.\n\nThey are distributed in the hope that they will be useful, but WITHOUT ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public License for more details.\n\nQuenari runs them as separate programs and does not link them into itself. The full licence texts are installed with Debian in /usr/share/common-licenses/GPL-2 and /usr/share/common-licenses/GPL-3, and are published at https://www.gnu.org/licenses/. The complete source of each program is available from Debian's source packages."
  },
  {
    "id": "apache-2.0",
    "title": "Apache License 2.0",
    "text": "Apache License\n                           Version 2.0, January 2004\n                        http://www.apache.org/licenses/\n\n   TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION\n\n   1. Definitions.\n\n      \"License\" shall mean the terms and conditions for use, reproduction,\n      and distribution as defined by Sections 1 through 9 of this document.\n\n      \"Licensor\" shall mean the copyright owner or entity authorized by\n      the copyright owner that is granting the License.\n\n      \"Legal Entity\" shall mean the union of the acting entity and all\n      other entities that control, are controlled by, or are under common\n      control with that entity. For the purposes of this definition,\n      \"control\" means (i) the power, direct or indirect, to cause the\n      direction or management of such entity, whether by contract or\n      otherwise, or (ii) ownership of fifty percent (50%) or more of the\n      outstanding shares, or (iii) beneficial ownership of such entity.\n\n      \"You\" (or \"Your\") shall mean an individual or Legal Entity\n      exercising permissions granted by this License.\n\n      \"Source\" form shall mean the preferred form for making modifications,\n      including but not limited to software source code, documentation\n      source, and configuration files.\n\n      \"Object\" form shall mean any form resulting from mechanical\n      transformation or translation of a Source form, including but\n      not limited to compiled object code, generated documentation,\n      and conversions to other media types.\n\n      \"Work\" shall mean the work of authorship, whether in Source or\n      Object form, made available under the License, as indicated by a\n      copyright notice that is included in or attached to the work\n      (an example is provided in the Appendix below).\n\n      \"Derivative Works\" shall mean any work, whether in Source or Object\n      form, that is based on (or derived from) the Work and for which the\n      editorial revisions, annotations, elaborations, or other modifications\n      represent, as a whole, an original work of authorship. For the purposes\n      of this License, Derivative Works shall not include works that remain\n      separable from, or merely link (or bind by name) to the interfaces of,\n      the Work and Derivative Works thereof.\n\n      \"Contribution\" shall mean any work of authorship, including\n      the original version of the Work and any modifications or additions\n      to that Work or Derivative Works thereof, that is intentionally\n      submitted to Licensor for inclusion in the Work by the copyright owner\n      or by an individual or Legal Entity authorized to submit on behalf of\n      the copyright owner. For the purposes of this definition, \"submitted\"\n      means any form of electronic, verbal, or written communication sent\n      to the Licensor or its representatives, including but not limited to\n      communication on electronic mailing lists, source code control systems,\n      and issue tracking systems that are managed by, or on behalf of, the\n      Licensor for the purpose of discussing and improving the Work, but\n      excluding communication that is conspicuously marked or otherwise\n      designated in writing by the copyright owner as \"Not a Contribution.\"\n\n      \"Contributor\" shall mean Licensor and any individual or Legal Entity\n      on behalf of whom a Contribution has been received by Licensor and\n      subsequently incorporated within the Work.\n\n   2. Grant of Copyright License. Subject to the terms and conditions of\n      this License, each Contributor hereby grants to You a perpetual,\n      worldwide, non-exclusive, no-charge, royalty-free, irrevocable\n      copyright license to reproduce, prepare Derivative Works of,\n      publicly display, publicly perform, sublicense, and distribute the\n      Work and such Derivative Works in Source or Object form.\n\n   3. Grant of Patent License. Subject to the terms and conditions of\n      this License, each Contributor hereby grants to You a perpetual,\n      worldwide, non-exclusive, no-charge, royalty-free, irrevocable\n      (except as stated in this section) patent license to make, have made,\n      use, offer to sell, sell, import, and otherwise transfer the Work,\n      where such license applies only to those patent claims licensable\n      by such Contributor that are necessarily infringed by their\n      Contribution(s) alone or by combination of their Contribution(s)\n      with the Work to which such Contribution(s) was submitted. If You\n      institute patent litigation against any entity (including a\n      cross-claim or counterclaim in a lawsuit) alleging that the Work\n      or a Contribution incorporated within the Work constitutes direct\n      or contributory patent infringement, then any patent licenses\n      granted to You under this License for that Work shall terminate\n      as of the date such litigation is filed.\n\n   4. Redistribution. You may reproduce and distribute copies of the\n      Work or Derivative Works thereof in any medium, with or without\n      modifications, and in Source or Object form, provided that You\n      meet the following conditions:\n\n      (a) You must give any other recipients of the Work or\n          Derivative Works a copy of this License; and\n\n      (b) You must cause any modified files to carry prominent notices\n          stating that You changed the files; and\n\n      (c) You must retain, in the Source form of any Derivative Works\n          that You distribute, all copyright, patent, trademark, and\n          attribution notices from the Source form of the Work,\n          excluding those notices that do not pertain to any part of\n          the Derivative Works; and\n\n      (d) If the Work includes a \"NOTICE\" text file as part of its\n          distribution, then any Derivative Works that You distribute must\n          include a readable copy of the attribution notices contained\n          within such NOTICE file, excluding those notices that do not\n          pertain to any part of the Derivative Works, in at least one\n          of the following places: within a NOTICE text file distributed\n          as part of the Derivative Works; within the Source form or\n          documentation, if provided along with the Derivative Works; or,\n          within a display generated by the Derivative Works, if and\n          wherever such third-party notices normally appear. The contents\n          of the NOTICE file are for informational purposes only and\n          do not modify the License. You may add Your own attribution\n          notices within Derivative Works that You distribute, alongside\n          or as an addendum to the NOTICE text from the Work, provided\n          that such additional attribution notices cannot be construed\n          as modifying the License.\n\n      You may add Your own copyright statement to Your modifications and\n      may provide additional or different license terms and conditions\n      for use, reproduction, or distribution of Your modifications, or\n      for any such Derivative Works as a whole, provided Your use,\n      reproduction, and distribution of the Work otherwise complies with\n      the conditions stated in this License.\n\n   5. Submission of Contributions. Unless You explicitly state otherwise,\n      any Contribution intentionally submitted for inclusion in the Work\n      by You to the Licensor shall be under the terms and conditions of\n      this License, without any additional terms or conditions.\n      Notwithstanding the above, nothing herein shall supersede or modify\n      the terms of any separate license agreement you may have executed\n      with Licensor regarding such Contributions.\n\n   6. Trademarks. This License does not grant permission to use the trade\n      names, trademarks, service marks, or product names of the Licensor,\n      except as required for reasonable and customary use in describing the\n      origin of the Work and reproducing the content of the NOTICE file.\n\n   7. Disclaimer of Warranty. Unless required by applicable law or\n      agreed to in writing, Licensor provides the Work (and each\n      Contributor provides its Contributions) on an \"AS IS\" BASIS,\n      WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or\n      implied, including, without limitation, any warranties or conditions\n      of TITLE, NON-INFRINGEMENT, MERCHANTABILITY, or FITNESS FOR A\n      PARTICULAR PURPOSE. You are solely responsible for determining the\n      appropriateness of using or redistributing the Work and assume any\n      risks associated with Your exercise of permissions under this License.\n\n   8. Limitation of Liability. In no event and under no legal theory,\n      whether in tort (including negligence), contract, or otherwise,\n      unless required by applicable law (such as deliberate and grossly\n      negligent acts) or agreed to in writing, shall any Contributor be\n      liable to You for damages, including any direct, indirect, special,\n      incidental, or consequential damages of any character arising as a\n      result of this License or out of the use or inability to use the\n      Work (including but not limited to damages for loss of goodwill,\n      work stoppage, computer failure or malfunction, or any and all\n      other commercial damages or losses), even if such Contributor\n      has been advised of the possibility of such damages.\n\n   9. Accepting Warranty or Additional Liability. While redistributing\n      the Work or Derivative Works thereof, You may choose to offer,\n      and charge a fee for, acceptance of support, warranty, indemnity,\n      or other liability obligations and/or rights consistent with this\n      License. However, in accepting such obligations, You may act only\n      on Your own behalf and on Your sole responsibility, not on behalf\n      of any other Contributor, and only if You agree to indemnify,\n      defend, and hold each Contributor harmless for any liability\n      incurred by, or claims asserted against, such Contributor by reason\n      of your accepting any such warranty or additional liability.\n\n   END OF TERMS AND CONDITIONS\n\n   APPENDIX: How to apply the Apache License to your work.\n\n      To apply the Apache License to your work, attach the following\n      boilerplate notice, with the fields enclosed by brackets \"[]\"\n      replaced with your own identifying information. (Don't include\n      the brackets!)  The text should be enclosed in the appropriate\n      comment syntax for the file format. We also recommend that a\n      file or class name and description of purpose be included on the\n      same \"printed page\" as the copyright notice for easier\n      identification within third-party archives.\n\n   Copyright [yyyy] [name of copyright owner]\n\n   Licensed under the Apache License, Version 2.0 (the \"License\");\n   you may not use this file except in compliance with the License.\n   You may obtain a copy of the License at\n\n       http://www.apache.org/licenses/LICENSE-2.0\n\n   Unless required by applicable law or agreed to in writing, software\n   distributed under the License is distributed on an \"AS IS\" BASIS,\n   WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.\n   See the License for the specific language governing permissions and\n   limitations under the License."
  }
];
